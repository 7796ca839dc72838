// tablink: the table server.
#include <memory>

#include "server/tablink_startup.h"

int main() {
  // The server's state holds the 5000-byte message buffer and the slots:
  // kept off the stack.
  auto server = std::make_unique<server::Server>();
  return server::RunTablink(*server);
}
