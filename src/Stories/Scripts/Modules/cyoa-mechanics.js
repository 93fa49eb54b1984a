// Shared mechanics: plot timing and choice contracts.
var NarvexMechanics = {};
