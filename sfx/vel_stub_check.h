// Whether the program part of a locked file is a given stub, its icon aside:
// what the locker tells a recipient before anything of the file is run. A
// program cannot vouch for itself, so only a program that carries the stubs
// asks this.
#pragma once

#include "crypto/oru_crypto.h"

namespace vel {

// True when Part is Stub byte for byte, or Stub with Part's own main icon
// written in by the icon writer (WithMainIcon) gives Part byte for byte: so
// every byte but those a chosen icon changes is compared, and Part's icon is
// checked as every chosen icon is. A part of another kind, a damaged one or
// an icon the writer would refuse are not the stub.
bool IsStubWithIcon(const oru::TBytes& Stub, const oru::TBytes& Part);

// The most bytes a program part of Stub can hold: a larger part is read no
// further, as it cannot be the stub.
uint64_t MaxProgramPartOf(uint64_t StubSize);

} // namespace vel
