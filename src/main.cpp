/*
 * Entry point: hands the arguments to talv::app::run and returns its status.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return talv::app::run(argc, argv); }
