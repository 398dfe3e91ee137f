#include "index/Node.h"
