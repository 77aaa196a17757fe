// The platform layers live beside this file, one pair per interface.
