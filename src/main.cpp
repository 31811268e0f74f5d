#include "app/startup.hpp"

namespace zuvo::shell {
std::expected<std::shared_ptr<EnginePort>, std::string> make_engine();
}

int main(int argc, char** argv) { return zuvo::shell::run(argc, argv, &zuvo::shell::make_engine); }
