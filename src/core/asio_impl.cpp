// Asio's compiled part, built once for the whole program (BOOST_ASIO_SEPARATE_COMPILATION is set
// for every source by the build), instead of in every file that uses Asio.
#include <boost/asio/impl/src.hpp>
