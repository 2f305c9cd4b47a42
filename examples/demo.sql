-- A short kv_sql session on the sample library: read the people, add an employee and
-- commit it under a version name, read the employees back in order of age and keep the
-- well-paid ones in a selection.
SELECT name, age FROM Person ORDER BY name;
INSERT INTO Employee (name, age, salary, hired)
  VALUES ('Ada Demo', 36, 4100.00, TIMESTAMP '2024-01-02 09:00:00');
COMMIT VERSION demo_added;
SELECT name, age, hired FROM Employee WHERE age > 30 ORDER BY age;
SELECT REF(Employee) FROM Employee WHERE salary > 4000 INTO well_paid;
