// The AI stand-in as a process, for the end-to-end test:
//   ai_peer [--key KEY] [--text TEXT] [--model MODEL] [--models a,b,c] [--log FILE]
// prints its port on a line of its own, then serves until SIGTERM or SIGINT.
// Every completion is answered with TEXT (default "ready") by MODEL (default:
// the requested model); the model list holds the given names. With --log,
// each request is appended to FILE as one JSON line {method, target,
// headers, body}.

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "peers/ai_peer.h"

namespace {

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  tamsolix::peers::AiPeerOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--key") {
      options.key = value;
    } else if (flag == "--text") {
      options.text = value;
    } else if (flag == "--model") {
      options.model = value;
    } else if (flag == "--models") {
      options.models = split(value);
    } else if (flag == "--log") {
      options.log_file = value;
    } else {
      std::cerr << "ai_peer: unknown option " << flag << "\n";
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::cerr << "ai_peer: every option takes a value\n";
    return 2;
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  tamsolix::peers::AiPeer peer(std::move(options));
  std::cout << peer.port() << std::endl;
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
