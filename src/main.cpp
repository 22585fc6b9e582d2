#include "lib.h"

int main(int argc, char** argv) { kelvane::run(argc, argv); }
