// The convert command: `tavo convert DECK [-o OUT]` writes a classic deck as a keyword deck and a
// keyword deck as a classic deck, value for value.
#pragma once

namespace tavo {

// Runs the convert command; argv[0] is the word "convert". Returns the exit status: 0 when the
// deck was written, 4 when the deck cannot be read or converted or the file cannot be written
// (an earlier file is then left as it was), 2 for a wrong command line.
int run_convert_command(int argc, char** argv);

}  // namespace tavo
