// A code table.
#pragma once
