// Beast's compiled part, built once for the whole program (BOOST_BEAST_SEPARATE_COMPILATION is
// set for every source by the build), instead of in every file that uses Beast.
#include <boost/beast/src.hpp>
