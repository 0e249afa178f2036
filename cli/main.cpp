/*
 * Hands the arguments to run, whose result becomes the exit status.
 */
#include "cli/commands.h"

int main(int argc, char** argv) { return morvane::cli::run(argc, argv); }
