#include "server.hpp"

int main() { return recollectar_mcp::serve(); }
