// The Special ability: configuration checks, derived status and turn receipts.
var NarvexSpecial = {};
