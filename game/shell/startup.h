// The program's start-up, as far as it is built: the log and the system report.
#pragma once

// Runs the start-up and returns the program's exit code.
int RunGame();
