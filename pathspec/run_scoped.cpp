// Placeholder until the run-scoped keys land.
