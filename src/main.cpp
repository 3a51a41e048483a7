#include "app/startup.hpp"

int main(int argc, char** argv) { return vorla::app::run(argc, argv); }
