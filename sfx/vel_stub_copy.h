// The stub's bytes at the head of a locked program, with the chosen icon
// written by the portable writer of its kind (ELF or PE).
#pragma once

#include "platform/plat_stream.h"

#include <string>

namespace vel {

// Appends the file at Path to Out.
void CopyFileInto(const std::string& Path, plat::TFileStream& Out);

// Appends the stub at StubPath to Out (a new file, open without sharing),
// with the icon of IconFile in place of the stub's own; Out's position is at
// its end afterwards.
void CopyStubWithIcon(const std::string& StubPath, const std::string& IconFile,
                      plat::TFileStream& Out);

} // namespace vel
