// The numbered-matrix store over the hypermatrix library.
#pragma once

extern "C" {

// EEF header arrays (matrices 121-127).
void DUHEEFA(int* memory, const int* operation, const int* sub_option, int* unread1, int* unread2, int* a1,
             int* a2, int* a3, double* a4, int* a5, int* a6, int* unread3, int* unread4, int* unread5,
             int* unread6, int* status);

}  // extern "C"

namespace vorsk::store {

// Operations of DUHEEFA.
inline constexpr int kEefRead = 1;
inline constexpr int kEefWrite = 2;
inline constexpr int kEefCreate = 3;
inline constexpr int kEefDelete = 4;

}  // namespace vorsk::store
