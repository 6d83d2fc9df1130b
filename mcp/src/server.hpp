#pragma once

namespace recollectar_mcp {
int serve();
}
