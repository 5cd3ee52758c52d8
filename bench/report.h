// The benchmark's results: a plain table for the terminal, a Markdown table and an SVG bar
// chart of the speeds, written without any plotting library.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Row {
  std::string label;
  double mebibytes = 0;
  std::vector<double> speeds;  // MB/s per parser; negative where the parser refused the input
  std::vector<double> ratios;  // per ratio column; negative where a speed is missing
};

struct Results {
  std::string heading;  // the versions compared and how the figures were taken
  std::string machine;  // processor, processor count, date
  std::vector<std::string> parsers;
  std::vector<std::string> ratios;  // names of the ratio columns
  std::vector<Row> rows;
  std::vector<std::string> notes;  // sentences below the table
};

// The terminal table, one line per row as soon as it is measured.
void printHeader(const Results& results, std::FILE* out);
void printRow(const Results& results, const Row& row, std::FILE* out);

void writeMarkdown(const Results& results, std::FILE* out);
// One group of bars per row, one bar per parser.
void writeChart(const Results& results, std::FILE* out);

}  // namespace bench
