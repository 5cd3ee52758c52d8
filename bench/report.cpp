// Writes the benchmark's results as text, Markdown and SVG.

#include "report.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

// A cell of a table: the value with the given decimals, or a dash where it is missing.
std::string cell(double value, int decimals, const char* suffix = "") {
  // Any negative value means "missing", so a measured zero still prints as a number. The dash
  // comes without the suffix.
  if (value < 0) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f%s", decimals, value, suffix);
  return text;
}

// Replacements go into a new string, so the ampersand of an inserted reference is not escaped
// again. Bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
// Apostrophes stay as they are, so the result suits element content and double-quoted attributes.
std::string escapeXml(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The smallest of 1, 2 and 5 times a power of ten that is at least the value.
double roundStep(double value) {
  // The value must be above zero, as the logarithm has no finite result otherwise. For 146 the
  // power is 100, and the loop returns 200.
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (const double factor : {1.0, 2.0, 5.0})
    if (factor * power >= value) return factor * power;
  // Reached when the value lies above 5 times the power: 70 has the power 10, passes 10, 20 and
  // 50, and gives 100.
  return 10 * power;
}

// Paired colours: each parser's chunked or streamed mode in a lighter tone of the same hue.
constexpr const char* kPalette[] = {"#6a3d9a", "#cab2d6", "#1f78b4", "#a6cee3", "#33a02c",
                                    "#e31a1c", "#fb9a99", "#ff7f00", "#fdbf6f", "#b15928"};

// Characters, not bytes, of UTF-8 text: what a terminal column takes.
size_t displayWidth(const std::string& text) {
  // In UTF-8 every byte of a character after its first has the top bits 10, so counting the other
  // bytes counts characters.
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Prints the text right-aligned in a column as wide as the heading, and at least 13 wide.
void printColumn(std::FILE* out, const std::string& heading, const std::string& text) {
  const size_t width = std::max<size_t>(13, displayWidth(heading));
  // The padding is printed as an empty string of the wanted width, because a width given to printf
  // for the text itself would count bytes and misalign non-ASCII names.
  std::fprintf(out, " %*s%s", static_cast<int>(width - displayWidth(text)), "", text.c_str());
}

}  // namespace

void printHeader(const Results& results, std::FILE* out) {
  std::fprintf(out, "%s\n%s\n%-14s %7s", results.heading.c_str(), results.machine.c_str(), "input",
               "MiB");
  for (const std::string& name : results.parsers) printColumn(out, name, name);
  for (const std::string& name : results.ratios) printColumn(out, name, name);
  std::fprintf(out, "\n");
}

// Speeds and ratios are matched by index to the names in results, whose widths set the columns, so
// a row must not hold more of them than there are names.
void printRow(const Results& results, const Row& row, std::FILE* out) {
  std::fprintf(out, "%-14s %7.1f", row.label.c_str(), row.mebibytes);
  for (size_t i = 0; i < row.speeds.size(); ++i)
    printColumn(out, results.parsers[i], cell(row.speeds[i], 1));
  for (size_t i = 0; i < row.ratios.size(); ++i)
    printColumn(out, results.ratios[i], cell(row.ratios[i], 2));
  std::fprintf(out, "\n");
  // Shows the row at once even when the output is buffered, as in a pipe or a file.
  std::fflush(out);
}

void writeMarkdown(const Results& results, std::FILE* out) {
  std::fprintf(out, "%s. %s.\n\n| input | MiB |", results.heading.c_str(), results.machine.c_str());
  for (const std::string& name : results.parsers) std::fprintf(out, " %s |", name.c_str());
  for (const std::string& name : results.ratios) std::fprintf(out, " %s |", name.c_str());
  std::fprintf(out, "\n|---|---:|");
  // The delimiter row needs as many cells as the heading row, or Markdown does not recognise the
  // table. The colon aligns numbers to the right.
  for (size_t i = 0; i < results.parsers.size() + results.ratios.size(); ++i)
    std::fprintf(out, "---:|");
  std::fprintf(out, "\n");
  for (const Row& row : results.rows) {
    std::fprintf(out, "| %s | %.1f |", row.label.c_str(), row.mebibytes);
    for (const double speed : row.speeds) std::fprintf(out, " %s |", cell(speed, 1).c_str());
    for (const double ratio : row.ratios) std::fprintf(out, " %s |", cell(ratio, 2).c_str());
    std::fprintf(out, "\n");
  }
  // The blank line ends the table; without it the first note would be read as another row.
  if (!results.notes.empty()) std::fprintf(out, "\n");
  for (const std::string& note : results.notes) std::fprintf(out, "%s\n", note.c_str());
}

void writeChart(const Results& results, std::FILE* out) {
  constexpr double kLeft = 64, kRight = 16, kTop = 92, kBottom = 36;
  constexpr double kPlotHeight = 320, kBar = 11, kGroupGap = 22;
  // A legend entry: the swatch, a gap, and about 7 pixels per character of the name.
  auto legendWidth = [](const std::string& name) {
    // The swatch takes 12 and the name starts at 16, which leaves 20 of the 36 as space before the
    // next entry.
    return 36 + 7 * static_cast<double>(displayWidth(name));
  };
  double legendTotal = 0;
  for (const std::string& name : results.parsers) legendTotal += legendWidth(name);
  const size_t bars = results.parsers.size();
  const double groupWidth = static_cast<double>(bars) * kBar + kGroupGap;
  // With few rows the legend can be wider than the bars, so the wider of the two sets the plot
  // width.
  const double plotWidth =
      std::max(groupWidth * static_cast<double>(results.rows.size()), legendTotal);
  const double width = kLeft + plotWidth + kRight;
  const double height = kTop + kPlotHeight + kBottom;

  // Starting at 1 keeps the scale above zero when there are no rows or every speed is missing.
  double fastest = 1;
  for (const Row& row : results.rows)
    for (const double speed : row.speeds) fastest = std::max(fastest, speed);
  // Aims at about five grid steps. A fastest speed of 730 gives 146, rounded to a step of 200, and
  // the axis ends at 800, the next multiple.
  const double step = roundStep(fastest / 5);
  const double top = std::ceil(fastest / step) * step;
  // SVG's y grows downwards: speed 0 maps to 412, the bottom of the plot, and the top speed to 92.
  auto y = [&](double speed) { return kTop + kPlotHeight * (1 - speed / top); };

  std::fprintf(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
               "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n"
               "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
               "<text x=\"%.0f\" y=\"20\" font-size=\"15\">MB/s per input and parser "
               "(higher is faster)</text>\n"
               "<text x=\"%.0f\" y=\"36\" fill=\"#555\">%s</text>\n"
               "<text x=\"%.0f\" y=\"51\" fill=\"#555\">%s</text>\n",
               width, height, width, height, kLeft, kLeft, escapeXml(results.heading).c_str(),
               kLeft, escapeXml(results.machine).c_str());
  double x = kLeft;
  for (size_t i = 0; i < bars; ++i) {
    // The legend and the bars pick colours by the same parser index, which wraps round when the
    // palette runs out.
    std::fprintf(out,
                 "<rect x=\"%.1f\" y=\"62\" width=\"12\" height=\"12\" fill=\"%s\"/>"
                 "<text x=\"%.1f\" y=\"72\">%s</text>\n",
                 x, kPalette[i % std::size(kPalette)], x + 16,
                 escapeXml(results.parsers[i]).c_str());
    x += legendWidth(results.parsers[i]);
  }
  // The extra half step keeps the last grid line when repeated addition of a fractional step
  // overshoots the top slightly.
  for (double tick = 0; tick <= top + step / 2; tick += step) {
    std::fprintf(out,
                 "<line x1=\"%.0f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
                 "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n",
                 kLeft, kLeft + plotWidth, y(tick), y(tick), kLeft - 6, y(tick) + 4, tick);
  }
  for (size_t group = 0; group < results.rows.size(); ++group) {
    const Row& row = results.rows[group];
    // Half of the gap goes on each side of a group, so the first one starts at 75.
    const double left = kLeft + kGroupGap / 2 + groupWidth * static_cast<double>(group);
    for (size_t i = 0; i < row.speeds.size(); ++i) {
      // A missing result leaves its slot empty, so the bars after it keep their places and
      // colours.
      if (row.speeds[i] < 0) continue;
      std::fprintf(out,
                   "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.0f\" height=\"%.1f\" fill=\"%s\">"
                   "<title>%s, %s: %.1f MB/s</title></rect>\n",
                   left + kBar * static_cast<double>(i), y(row.speeds[i]), kBar - 1,
                   kTop + kPlotHeight - y(row.speeds[i]), kPalette[i % std::size(kPalette)],
                   escapeXml(row.label).c_str(), escapeXml(results.parsers[i]).c_str(),
                   row.speeds[i]);
    }
    // Centred on the slots of all parsers, not just on the bars drawn.
    std::fprintf(out, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n",
                 left + kBar * static_cast<double>(bars) / 2, kTop + kPlotHeight + 18,
                 escapeXml(row.label).c_str());
  }
  // Drawn last, so that the axis lies over the bars and the grey line at zero.
  std::fprintf(out, "<line x1=\"%.0f\" x2=\"%.1f\" y1=\"%.0f\" y2=\"%.0f\" stroke=\"#333\"/>\n",
               kLeft, kLeft + plotWidth, kTop + kPlotHeight, kTop + kPlotHeight);
  std::fprintf(out, "</svg>\n");
}

}  // namespace bench
