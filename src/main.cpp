#include "app/startup.hpp"
#include "platform/linux/engine_module.hpp"

int main(int argc, char** argv) { return zuvo::shell::run(argc, argv, &zuvo::shell::load_engine); }
