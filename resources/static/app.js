// The page script grows here.
