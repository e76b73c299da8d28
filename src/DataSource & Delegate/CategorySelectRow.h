#pragma once

#include <cstdint>

// Where the history table presenter reads the index of the current row from.
class CategorySelectRow {
  public:
    virtual ~CategorySelectRow() = default;
    virtual std::int64_t current_row() const = 0;
    virtual void setCurrent_row(std::int64_t row) = 0;
};
