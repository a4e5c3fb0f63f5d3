/*
 * Runs the classic console dialogue. It prompts on the console, reads one raw line of input as the
 * run name, and takes the run name's stem to find the deck's files. It then runs the deck, sending
 * warnings to their own stream, and ends with the diagnostic, if any, and a final line break. The
 * exit status is 4 on any error, 0 otherwise.
 */
#include "app/run_driver.h"

#include "deck/value_reader.h"

namespace tavo {

namespace {
constexpr std::size_t kJobidWidth = 70;
}  // namespace

std::string job_stem(const std::string& jobid) {
  // "RUN1 test" gives "RUN1".
  const std::size_t blank = jobid.find(' ');
  return blank == std::string::npos ? jobid : jobid.substr(0, blank);
}

namespace {

// Reads one line of raw bytes, its line end included; nothing at end of input.
std::optional<std::string> read_console_line(std::FILE* input) {
  std::string line;
  int c = 0;
  while ((c = std::fgetc(input)) != EOF) {
    // Bytes are kept raw, so a trailing carriage return stays in the line.
    line.push_back(static_cast<char>(c));
    if (c == '\n') return line;
  }
  // A last line without a line end is still returned; only empty input gives nothing.
  if (line.empty()) return std::nullopt;
  return line;
}

// Console lines start with their line break, so the cursor stays after the text.
void write_console_line(std::FILE* console, const std::string& text) {
  std::fputs("\r\n", console);
  std::fputs(text.c_str(), console);
  std::fflush(console);
}

int end_run(std::FILE* console, const std::optional<RunError>& error) {
  if (error) write_console_line(console, format_diagnostic(*error));
  std::fputs("\r\n", console);
  std::fflush(console);
  return error ? kExitFileFailure : kExitSuccess;
}

}  // namespace

int run_dialogue(std::FILE* input, std::FILE* console, std::FILE* warnings) {
  write_console_line(console, kJobPrompt);

  const std::optional<std::string> answer = read_console_line(input);
  if (!answer) {
    return end_run(console,
                   RunError{"standard input", 0, "end of file before a run name was read"});
  }
  DeckCursor cursor{*answer};
  // A name that cannot be read as text falls back to 70 blanks.
  const std::string jobid =
      read_text_line(cursor, kJobidWidth).value_or(std::string(kJobidWidth, ' '));
  write_console_line(console, "");

  RunNotices notices;
  notices.print = [warnings](const std::string& line) {
    std::fprintf(warnings, "%s\n", line.c_str());
    std::fflush(warnings);
  };
  return end_run(console, run_deck(files_for_stem(job_stem(jobid)), {}, notices));
}

}  // namespace tavo
