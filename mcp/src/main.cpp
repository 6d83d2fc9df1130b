#include <csignal>

#include "server.hpp"

int main() {
  // A write to an agent that has closed our output must fail like any other write, not end us.
  std::signal(SIGPIPE, SIG_IGN);
  return recollectar_mcp::serve();
}
