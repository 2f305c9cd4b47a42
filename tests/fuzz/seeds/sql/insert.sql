INSERT INTO Person (name, born, tags, photo) VALUES ('It''s', DATE '2024-01-15', LIST('a', N'b'), X'0A0B');
