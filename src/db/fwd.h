#pragma once

// The database layer's classes by name, for headers that only pass them by pointer or reference.
namespace blend::db {
class Binding;
class Database;
class GridModel;
}  // namespace blend::db
