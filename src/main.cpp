#include "app/startup.hpp"

namespace zuvo::shell {
std::shared_ptr<EnginePort> make_engine();
}

int main(int argc, char** argv) { return zuvo::shell::run(argc, argv, &zuvo::shell::make_engine); }
