#pragma once

// TDBFFormat for the rooms above the engine: the provider names a dialect (its DBFFormat
// option) but may not reach the table and index rooms that define it, so it takes the
// enumeration from here.

#include "dbf/index/index_owner.h"
