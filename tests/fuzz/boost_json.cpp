// Boost.JSON's implementation, compiled once for the fuzz targets.
#include <boost/json/src.hpp>
