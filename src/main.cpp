/*
 * Starts the application, handing run the Linux engine loader as a function pointer.
 */
#include "app/startup.hpp"
#include "platform/linux/engine_module.hpp"

int main(int argc, char** argv) { return zuvo::app::run(argc, argv, &zuvo::app::load_engine); }
