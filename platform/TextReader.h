// The text reader: a small program of ours ("tarvel-extract", installed
// beside the program) that reads one document's text in a process of its
// own, so that a parser that hangs, crashes or eats memory on a hostile file
// never touches the program or its threads.
//
// The program starts it with posix_spawn (a fork that runs nothing before
// its exec: a fork of a threaded program may inherit locks that other threads
// held, iconv's and the exit handlers' among them, and would wait on them
// forever), in a process group of its own so that a Ctrl-C at the terminal
// is the program's to answer and never ends a reader mid-way, hands it the
// document as a sealed memory file on its standard input and reads the text
// back from a pipe on its standard output. Before it reads anything, the
// reader asks the kernel to kill it when the thread that started it ends,
// and ends at once when that parent is already gone, so no reader outlives
// the program, not even one killed with SIGKILL. It then bounds its CPU
// time, address space and file writes (none) and closes every other
// descriptor it may have inherited. The program waits at most the time
// limit, takes at most the text limit, and past either kills the reader and
// reaps it by its pid; only a reader that ended normally after sending its
// whole text gives text. A reader that found the document over a limit says
// which, and the program tells it.
#pragma once

#include "platform/TextExtractor.h"

#include <cstddef>
#include <string_view>

// Reads the document's text in a text reader process; waits for it on the
// calling thread (the kernel ties the reader's life to that thread).
ExtractedText ReadInTextReader(const unsigned char* bytes, std::size_t size, std::string_view extension,
                               const TextExtractorLimits& limits);

// The reader's side: the whole of tarvel-extract's main.
int TextReaderMain(int argc, char** argv);
