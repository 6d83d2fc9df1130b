// The executable's entry: everything happens in `run`.
#include "lib.hpp"

int main() { return recollectar::run(); }
