// Splitting path names, and the names the output is written under.
#pragma once

#include <string>

namespace blockfit {

// The text after the last "/", trailing slashes ignored; "/" for "/".
std::string lastPathComponent(const std::string& path);

// Whether the last component has an extension: a "." that is not its first
// character (".profile" has none; "a." has an empty one).
bool hasPathExtension(const std::string& path);

// The path without its last component's final "." and extension, trailing
// slashes dropped; unchanged when there is no extension.
std::string deletingPathExtension(const std::string& path);

// The -o naming rule: out.jpg gives out.png, out gives out.png, "-" stays "-".
std::string pngOutputName(const std::string& name);

// The name when there is no -o: pics/cat.jpeg gives cat_optimized.png, in
// the current directory wherever the input lies.
std::string defaultOutputName(const std::string& inputPath);

} // namespace blockfit
