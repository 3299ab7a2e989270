#!/usr/bin/python3
"""A private dovecot IMAP server on 127.0.0.1 for tests.

    with Dovecot(users={"alice": "alicepw"}, messages={"alice": [raw, ...]}) as d:
        d.port  # plain IMAP, LOGIN allowed

It lives in a throw-away folder, serves plain IMAP on a free port, keeps mail in
Maildir files owned by a non-root uid, and is killed with its whole process
group at the end. Ready means a connection received the "* OK" greeting.
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

MAIL_UID = 4242

CONF = """protocols = imap
listen = 127.0.0.1
base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
info_log_path = {d}/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
first_valid_uid = 1000
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/users
}}
userdb {{
  driver = static
  args = uid={uid} gid={uid} home={d}/mail/%u
}}
mail_location = maildir:~/Maildir
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Sent {{
    special_use = \\Sent
    auto = create
  }}
}}
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = 0
  }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def greeting(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            return s.recv(64).startswith(b"* OK")
    except OSError:
        return False


class Dovecot:
    def __init__(self, users, messages=None):
        self.users = users
        self.messages = messages or {}
        self.dir = None
        self.proc = None
        self.port = None

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="tamsolix-dovecot.")
        # Every folder above the data must be searchable by dovecot's own users.
        os.chmod(self.dir, 0o755)
        for sub in ("run", "state", "mail"):
            os.makedirs(os.path.join(self.dir, sub))
        with open(os.path.join(self.dir, "users"), "w") as f:
            for name, password in self.users.items():
                f.write(f"{name}:{{PLAIN}}{password}::::::\n")
        for name, raws in self.messages.items():
            new = os.path.join(self.dir, "mail", name, "Maildir", "new")
            os.makedirs(new)
            for i, raw in enumerate(raws):
                with open(os.path.join(new, f"{int(time.time())}.{i}.seed"), "wb") as f:
                    f.write(raw if isinstance(raw, bytes) else raw.encode())
        for root, dirs, files in os.walk(os.path.join(self.dir, "mail")):
            for p in [root] + [os.path.join(root, x) for x in dirs + files]:
                os.chown(p, MAIL_UID, MAIL_UID)
        for attempt in range(5):
            self.port = free_port()
            conf = os.path.join(self.dir, "dovecot.conf")
            with open(conf, "w") as f:
                f.write(CONF.format(d=self.dir, port=self.port, uid=MAIL_UID))
            self.proc = subprocess.Popen(
                ["dovecot", "-F", "-c", conf], start_new_session=True,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 15
            while time.time() < deadline and self.proc.poll() is None:
                if greeting(self.port):
                    return self
                time.sleep(0.05)
            self._kill()
        log = open(os.path.join(self.dir, "dovecot.log")).read() if os.path.exists(
            os.path.join(self.dir, "dovecot.log")) else ""
        raise RuntimeError("dovecot did not start: " + log[-2000:])

    def _kill(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def __exit__(self, *exc):
        self._kill()
        shutil.rmtree(self.dir, ignore_errors=True)
