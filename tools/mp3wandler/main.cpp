/*
 * Hands the command line to mp3wandler_main, whose result becomes the exit code.
 */
#include "mp3wandler.h"

int main(int argc, char** argv) { return mp3wandler_main(argc, argv); }
