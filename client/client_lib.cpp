// The client's subsystems live in the folders beside this file.
