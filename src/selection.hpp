#pragma once
// Item addresses, file filters, the direct-file and private-file rules and the download plan.

#include "selection/filter.hpp"
#include "selection/glob.hpp"
#include "selection/item_url.hpp"
#include "selection/plan.hpp"
