// std::regex on std::string for the tests. With libstdc++ 12 the pattern
// compiler and the matcher are instantiated once, in string_regex.cpp,
// instead of in every source that matches text: about 2 CPU-s less for each
// such source, and 7 under the sanitizers. Another standard library
// instantiates them where they are used, as usual.
#pragma once

#include <regex>
#include <string>

#if defined(__GLIBCXX__) && defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE == 12
#define TAVREL_STRING_REGEX_ONCE 1
// NOLINTBEGIN(cert-dcl58-cpp): declarations of instances, not new members.
namespace std::__detail {
extern template class _Scanner<char>;
extern template class _Compiler<regex_traits<char>>;
extern template bool
__regex_algo_impl<string::const_iterator, smatch::allocator_type, char, regex_traits<char>>(
    string::const_iterator, string::const_iterator, smatch&, const regex&,
    regex_constants::match_flag_type, _RegexExecutorPolicy, bool);
}  // namespace std::__detail
// NOLINTEND(cert-dcl58-cpp)
#endif
