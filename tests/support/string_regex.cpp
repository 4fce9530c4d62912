/*
 * Holds the single definitions behind the header's extern template declarations, whose signatures
 * these must match. Unless the header defines TAVREL_STRING_REGEX_ONCE, the block drops out and
 * this source emits no instances.
 */
#include "string_regex.h"

#ifdef TAVREL_STRING_REGEX_ONCE
// NOLINTBEGIN(cert-dcl58-cpp)
namespace std::__detail {
template class _Scanner<char>;
template class _Compiler<regex_traits<char>>;
template bool __regex_algo_impl<string::const_iterator, smatch::allocator_type, char,
                                regex_traits<char>>(string::const_iterator, string::const_iterator,
                                                    smatch&, const regex&,
                                                    regex_constants::match_flag_type,
                                                    _RegexExecutorPolicy, bool);
}  // namespace std::__detail
// NOLINTEND(cert-dcl58-cpp)
#endif
