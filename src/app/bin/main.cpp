// Quorvel's entry point. Until the window lands this prints where the data folder is and whether it is set up.
#include <cstdio>

#include "store/data_dir.h"

int main() {
  auto dir = quorvel::resolve_data_dir();
  if (!dir) {
    std::fprintf(stderr, "error while running Quorvel: %s\n", dir.error().message().c_str());
    return 1;
  }
  std::printf("Quorvel 1.1.2\ndata folder: %s (%s)\n", dir->c_str(),
              quorvel::is_set_up(*dir) ? "set up" : "not set up");
  return 0;
}
