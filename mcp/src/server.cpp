#include "server.hpp"

namespace recollectar_mcp {
int serve() { return 0; }
}
