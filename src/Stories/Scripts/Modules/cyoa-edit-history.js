// The edit history of a story's setup.
var NarvexEditHistory = {};
