// The character-edit policy: which fields an edit may change and how.
var NarvexCharacterPolicy = {};
