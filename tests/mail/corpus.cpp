/*
 * Finds files of a shared corpus through an environment variable and turns their tab-separated
 * text into bytes tests can compare. ReadTsv only splits; fields keep their backslash escapes
 * until a caller passes them to Unescape, so an escaped tab cannot split a field.
 */
#include "tests/mail/corpus.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace korvalin::testing {

std::string CorpusFile(const std::string& name) {
  const char* root = std::getenv("KORVALIN_CORPUS");
  if (root == nullptr || *root == 0) return "";
  const std::string path = std::string(root) + "/" + name;
  std::ifstream probe(path, std::ios::binary);
  return probe ? path : "";
}

std::string CorpusSkipReason(const std::string& name) {
  const char* root = std::getenv("KORVALIN_CORPUS");
  if (root == nullptr || *root == 0) {
    return "needs the shared corpus: " + name + " not found, KORVALIN_CORPUS is unset";
  }
  return "needs the shared corpus " + std::string(root) + ": " + name + " not found";
}

std::vector<std::vector<std::string>> ReadTsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(ReadFile(path));
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
      // Empty fields are kept: "a", tab, tab, "b" gives three fields, and an empty line gives a
      // row with one empty field.
      const size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'r') out += '\r';
    else if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < text.size()) {
      out += FromHex(text.substr(i + 1, 2));
      i += 2;
    } else out += c;
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  // An unpaired last digit is ignored; a pair that starts with no hexadecimal digit makes
  // std::stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would index before the table; byte 0xe9 gives digits[14] and
  // digits[9], "e9".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace korvalin::testing
