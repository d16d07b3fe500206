# Sources of the background transfer client; filled in with the agent.
