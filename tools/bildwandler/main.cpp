/*
 * Passes the arguments on and exits with the status bildwandler_main returns.
 */
#include "bildwandler.h"

int main(int argc, char** argv) { return bildwandler_main(argc, argv); }
