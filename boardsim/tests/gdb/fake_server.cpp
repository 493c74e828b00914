// Hosts the GDB server with the fake target, for the socket and gdb-multiarch tests:
// fake_server [HOST:]PORT. Says on standard output how the session ended.
#include <iostream>

#include "fake_target.hpp"
#include "gdb/gdb_server.hpp"

int main(int argc, char** argv) {
  using namespace boardsim::gdb;
  if (argc != 2) {
    std::cerr << "usage: fake_server [HOST:]PORT\n";
    return 2;
  }
  try {
    testing::FakeTarget target;
    target.sleep_between_slices = true;
    const SessionEnd end = run_gdb_server(parse_listen_address(argv[1]), target, std::cerr);
    static const char* names[] = {"detach", "kill", "disconnect"};
    std::cout << "session ended by " << names[int(end)] << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "fake_server: " << error.what() << "\n";
    return 2;
  }
}
