// talviren-lauf as a function, so that the fuzz build can run the whole
// program on generated command lines.
#pragma once

// The program: options, ROM search, media, frames, outputs. The exit code.
int lauf_main(int argc, char** argv);
