#!/usr/bin/python3
"""A private SMTP server on 127.0.0.1 for tests, on aiosmtpd.

    smtp_peer.py --out DIR --user alice:alicepw [--starttls | --implicit-tls]
                 [--cert C --key K] [--require-starttls] [--mechs PLAIN,LOGIN,XOAUTH2]
                 [--token TOKEN] [--fail-auth|--fail-mail|--fail-rcpt|--fail-data TEXT]

Binds a free port (port 0) and prints "READY <port>" once it listens. Every
message it accepts becomes DIR/NNNN.eml (the bytes as sent, CRLF kept,
dot-stuffing undone) and DIR/NNNN.json (mail_from, rcpt_tos, auth_user,
auth_mech, tls). DIR/commands.log gets one line per command received,
"<verb> tls|plain", and one "CONNECT" line per connection, so a test can show
what reached the server and whether it came encrypted.

DIR/control.json, re-read on every command, changes behaviour at run time:
  {"auth": "535 5.7.8 no", "mail": "451 4.3.0 later", "rcpt": "550 5.1.1 x",
   "rcpt_only": ["bad@example.com"], "data": "554 5.0.0 no",
   "stall": "auth" | "mail" | "data" | "answer" | "quit",
   "token": "the XOAUTH2 token now"}
A stall keeps the connection open and never answers that command ("data"
stalls after the message was read, before the reply; "answer" stores the
message first, as a server that scans what it took before it replies).
  {"hold": "answer"} stores the message and then holds its answer for as
  long as control.json says so (a test lets it go by changing the file);
  {"data_delay": 2.5} answers the message only after that many seconds;
  {"drop": "data"} keeps the message and then cuts the connection without
  answering it;
  {"inject_after_starttls": "250 injected"} sends that line in the clear
  right behind "220 Ready to start TLS", in the same write, as a
  man in the middle would, before the handshake.
SIGTERM stops it.
"""

import argparse
import asyncio
import base64
import functools
import json
import os
import signal
import socket
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

STALL_SECONDS = 3600


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, path)


def encrypted(server):
    """Whether the connection is TLS now: after STARTTLS or from the start."""
    transport = server.transport
    return transport is not None and transport.get_extra_info("ssl_object") is not None


class Peer:
    def __init__(self, args):
        self.args = args
        self.out = args.out
        user, _, password = args.user.partition(":")
        self.user = user.encode()
        self.password = password.encode()
        self.count = 0

    def control(self):
        c = {}
        if self.args.fail_auth:
            c["auth"] = self.args.fail_auth
        if self.args.fail_mail:
            c["mail"] = self.args.fail_mail
        if self.args.fail_rcpt:
            c["rcpt"] = self.args.fail_rcpt
        if self.args.fail_data:
            c["data"] = self.args.fail_data
        try:
            with open(os.path.join(self.out, "control.json")) as f:
                c.update(json.load(f))
        except (OSError, ValueError):
            pass
        return c

    def log(self, line):
        with open(os.path.join(self.out, "commands.log"), "a") as f:
            f.write(line + "\n")

    async def stall_if(self, step):
        if self.control().get("stall") == step:
            await asyncio.sleep(STALL_SECONDS)

    # The check of PLAIN and LOGIN. success=False must come with handled=False,
    # or aiosmtpd sends no reply and the client waits for ever.
    def authenticator(self, server, session, envelope, mechanism, auth_data):
        session.auth_mech = mechanism
        forced = self.control().get("auth")
        if forced:
            return AuthResult(success=False, handled=False, message=forced)
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


class Handler:
    def __init__(self, peer):
        self.peer = peer

    async def handle_AUTH(self, server, session, envelope, args):
        await self.peer.stall_if("auth")
        from aiosmtpd.smtp import MISSING
        return MISSING

    # XOAUTH2 as the big providers speak it: the initial response (or one after
    # an empty challenge) carries "user=U^Aauth=Bearer T^A^A"; a refused token
    # gets a 334 with a JSON error, the client answers with an empty line, and
    # then 535 follows.
    async def auth_XOAUTH2(self, server, args):
        server.session.auth_mech = "XOAUTH2"
        peer = self.peer
        if len(args) == 2:
            try:
                blob = base64.b64decode(args[1], validate=True)
            except ValueError:
                return AuthResult(success=False, handled=False, message="501 5.5.2 bad base64")
        else:
            blob = await server.challenge_auth("")
            if not isinstance(blob, bytes):
                return AuthResult(success=False, handled=True)
        parts = blob.split(b"\x01")
        fields = dict(p.split(b"=", 1) for p in parts if b"=" in p)
        user = fields.get(b"user", b"")
        token = fields.get(b"auth", b"")
        forced = peer.control().get("auth")
        # control.json's "token" replaces --token: a test whose tokens are
        # handed out while it runs (a token endpoint stand-in) sets it then.
        expected = peer.control().get("token") or peer.args.token or ""
        good = (not forced and user == peer.user
                and token == b"Bearer " + expected.encode())
        if good:
            return AuthResult(success=True, auth_data=LoginPassword(user, b""))
        error = json.dumps({"status": "401", "schemes": "bearer", "scope": "mail"})
        await server.challenge_auth(error)
        return AuthResult(success=False, handled=False,
                          message=forced or "535 5.7.8 Authentication unsuccessful")

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        await self.peer.stall_if("mail")
        forced = self.peer.control().get("mail")
        if forced:
            return forced
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        c = self.peer.control()
        forced = c.get("rcpt")
        only = c.get("rcpt_only")
        if forced and (only is None or address in only):
            return forced
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        await self.peer.stall_if("data")
        c = self.peer.control()
        forced = c.get("data")
        if forced:
            return forced
        if c.get("data_delay"):
            await asyncio.sleep(float(c["data_delay"]))
        peer = self.peer
        peer.count += 1
        base = os.path.join(peer.out, "%04d" % peer.count)
        write_atomic(base + ".eml", envelope.original_content)
        auth = getattr(session, "auth_data", None)
        login = getattr(auth, "login", None)
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "auth_user": login.decode() if isinstance(login, bytes) else None,
            "auth_mech": getattr(session, "auth_mech", None),
            "tls": encrypted(server),
        }
        write_atomic(base + ".json", json.dumps(meta).encode())
        while self.peer.control().get("hold") == "answer":
            await asyncio.sleep(0.02)
        await self.peer.stall_if("answer")
        if c.get("drop") == "data":
            server.transport.abort()
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        await self.peer.stall_if("quit")
        from aiosmtpd.smtp import MISSING
        return MISSING


def logging_smtp(peer):
    """An SMTP class that writes each command it receives to commands.log."""

    class LoggingSMTP(SMTP):
        def connection_made(self, transport):
            if self._original_transport is None:
                peer.log("CONNECT")
            super().connection_made(transport)

        async def push(self, status):
            injected = peer.control().get("inject_after_starttls")
            if injected and status == "220 Ready to start TLS":
                status += "\r\n" + injected
            return await super().push(status)

    def wrap(name):
        original = getattr(SMTP, name)

        @functools.wraps(original)
        async def logged(self, arg):
            peer.log("%s %s" % (name[5:], "tls" if encrypted(self) else "plain"))
            return await original(self, arg)

        return logged

    for name in dir(SMTP):
        if name.startswith("smtp_"):
            setattr(LoggingSMTP, name, wrap(name))
    return LoggingSMTP


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--user", default="alice:alicepw")
    ap.add_argument("--token", default=None)
    ap.add_argument("--mechs", default="PLAIN,LOGIN")
    ap.add_argument("--starttls", action="store_true")
    ap.add_argument("--implicit-tls", action="store_true")
    ap.add_argument("--require-starttls", action="store_true")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    for step in ("auth", "mail", "rcpt", "data"):
        ap.add_argument("--fail-" + step, default=None)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)

    peer = Peer(args)
    handler = Handler(peer)
    ctx = None
    if args.starttls or args.implicit_tls:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
    offered = set(m.strip().upper() for m in args.mechs.split(",") if m.strip())
    excluded = [m for m in ("PLAIN", "LOGIN", "XOAUTH2") if m not in offered]
    smtp_class = logging_smtp(peer)

    def factory():
        return smtp_class(
            handler,
            hostname="localhost",
            authenticator=peer.authenticator,
            auth_required=True,
            auth_require_tls=False,
            auth_exclude_mechanism=excluded,
            data_size_limit=64 << 20,
            tls_context=ctx if args.starttls else None,
            require_starttls=args.require_starttls,
        )

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    server = loop.run_until_complete(
        loop.create_server(factory, sock=sock, ssl=ctx if args.implicit_tls else None))
    port = sock.getsockname()[1]
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    print("READY %d" % port, flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
