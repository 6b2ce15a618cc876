// replaced by the readers and writers
