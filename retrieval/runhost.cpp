#include "runhost.h"

RunHost::~RunHost() = default;
