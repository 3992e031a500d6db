/*
 * Turns lauf_main's result into the process exit code; main stands alone so other builds can link
 * lauf_main.
 */
#include "lauf.h"

int main(int argc, char** argv) { return lauf_main(argc, argv); }
