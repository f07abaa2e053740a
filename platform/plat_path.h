// Paths as the core keeps them on every system: UTF-8 text with "/" between the
// components. The system's own path type takes them in and gives them back in that
// form, so that a Windows path ("C:\x\y") reads "C:/x/y" here.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>

namespace plat {

// Path made absolute against the working folder and normalised: no "." or ".."
// components, no doubled separator. The first raises std::filesystem::filesystem_error
// (on Windows EFileError), the second sets Ec and returns Path unchanged.
std::string AbsolutePath(const std::string& Path);
std::string AbsolutePath(const std::string& Path, std::error_code& Ec);

// Path normalised in the same way, not made absolute.
std::string NormalPath(const std::string& Path);

// Whether Path is a root and nothing more: "/", and on Windows "C:/" and a
// share's "//server/share/" too. A root has no name of its own.
bool IsRootPath(const std::string& Path);

// The length of the share root Path starts with ("//server/share", either
// separator) on Windows; 0 when it has none, and always on Linux.
size_t ShareRootLength(const std::string& Path);

// Whether two paths in this form are the same text as the file system compares
// names: without regard to case on Windows, exactly on Linux.
bool SamePathText(const std::string& A, const std::string& B);

// Whether Path starts with Prefix, compared as SamePathText compares.
bool PathTextStartsWith(const std::string& Path, const std::string& Prefix);

// Path as people of this system read it: "\" between the components on
// Windows (the "/" of this form stays inside), unchanged on Linux.
std::string ShownPath(const std::string& Path);

// Whether Inner lies below the folder Outer by its text, compared the same way:
// "C:/Src/a" is below "c:/src" on Windows, and "/a/bc" is never below "/a/b".
bool PathBelow(const std::string& Inner, const std::string& Outer);

// A path as a person typed it, in this form: "\" between names reads as "/" on
// Windows; on Linux it is a letter of a name and stays.
std::string TypedPath(const std::string& Typed);

// The user's home folder in this form; empty when the system names none.
std::string HomeFolder();

} // namespace plat
