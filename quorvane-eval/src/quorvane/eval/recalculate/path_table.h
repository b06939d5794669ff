// Forwards to types/path_table.h, where the flat path tables live (below every phase that uses
// them); nothing here of its own.
//
// Users: revalidate/row_scope.h, which names the tables by this path.
#pragma once

#include "quorvane/eval/types/path_table.h"
