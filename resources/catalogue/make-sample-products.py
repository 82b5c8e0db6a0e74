#!/usr/bin/python3
"""Writes sample-products.jsonl and the covers in images/ from the tables
below. Run it with Debian's python3 (it needs Pillow):

    /usr/bin/python3 resources/catalogue/make-sample-products.py

The facts are titles, creators with their roles, publishers, dates,
formats, page counts, running times, series numbers, player counts and
list prices of real products.
Books carry their ISBN-10 (also their catalogue number) and the EAN-13
made from it. Products without an ISBN get a stable catalogue number of
the catalogue's own form ("B0" and eight capitals or digits) derived from
the product's name, because no catalogue could be consulted when the file
was written. Prices outside a product's home store are its home price
converted at round rates.
"""

import hashlib
import json
import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))

# Round conversion from US dollars, and how each store writes a price.
RATES = {"us": 1.0, "ca": 1.3, "gb": 0.8, "jp": 130.0, "de": 0.95, "fr": 0.95}


def price_text(country, usd):
    value = usd * RATES[country]
    if country == "jp":
        return "\uffe5 {:,}".format(int(round(value / 10.0) * 10))
    value = round(value) - 0.01 if value > 5 else round(value, 2)
    if country == "us":
        return "${:,.2f}".format(value)
    if country == "ca":
        return "CDN$ {:,.2f}".format(value)
    if country == "gb":
        return "\u00a3{:,.2f}".format(value)
    whole, cents = "{:.2f}".format(value).split(".")
    return "EUR {},{}".format(whole, cents)


def isbn13(isbn10):
    body = "978" + isbn10[:9]
    total = sum(int(d) * (1 if i % 2 == 0 else 3) for i, d in enumerate(body))
    return body + str((10 - total % 10) % 10)


def stand_in_asin(name):
    alphabet = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ"
    digest = hashlib.sha256(name.encode("utf-8")).digest()
    return "B0" + "".join(alphabet[b % len(alphabet)] for b in digest[:8])


A = "Author"

# isbn10, title, creators, publisher, publication date, pages, binding, language, stores, list price in US dollars
BOOKS = [
    ("0679722769", "Ulysses", [("James Joyce", A)], "Vintage", "1990-06-16", 783, "Paperback", "English", "us ca gb", 18.00),
    ("0140186476", "Dubliners", [("James Joyce", A), ("Terence Brown", "Editor")], "Penguin Classics", "1993-01-01", 336, "Paperback", "English", "us gb", 13.00),
    ("0141439513", "Pride and Prejudice", [("Jane Austen", A), ("Vivien Jones", "Editor")], "Penguin Classics", "2003-04-29", 480, "Paperback", "English", "us ca gb de fr", 9.00),
    ("0199535566", "Pride and Prejudice", [("Jane Austen", A), ("James Kinsley", "Editor")], "Oxford University Press", "2008-04-15", 400, "Paperback", "English", "gb", 7.99),
    ("0679734503", "Crime and Punishment", [("Fyodor Dostoevsky", A), ("Richard Pevear", "Translator"), ("Larissa Volokhonsky", "Translator")], "Vintage", "1993-06-29", 565, "Paperback", "English", "us ca", 17.00),
    ("0374528373", "The Brothers Karamazov", [("Fyodor Dostoevsky", A), ("Richard Pevear", "Translator"), ("Larissa Volokhonsky", "Translator")], "Farrar, Straus and Giroux", "2002-06-14", 796, "Paperback", "English", "us ca gb", 20.00),
    ("1400079985", "War and Peace", [("Leo Tolstoy", A), ("Richard Pevear", "Translator"), ("Larissa Volokhonsky", "Translator")], "Vintage", "2008-10-14", 1296, "Paperback", "English", "us ca", 25.00),
    ("0140447938", "War and Peace", [("Leo Tolstoy", A), ("Anthony Briggs", "Translator")], "Penguin Classics", "2006-12-26", 1440, "Paperback", "English", "us gb", 22.00),
    ("0451524934", "1984", [("George Orwell", A), ("Erich Fromm", "Afterword")], "Signet Classics", "1950-07-01", 328, "Mass Market Paperback", "English", "us ca", 9.99),
    ("0452284236", "Nineteen Eighty-Four", [("George Orwell", A), ("Thomas Pynchon", "Foreword")], "Plume", "2003-05-06", 339, "Paperback", "English", "us ca de", 17.00),
    ("0061120081", "To Kill a Mockingbird", [("Harper Lee", A)], "Harper Perennial Modern Classics", "2006-05-23", 336, "Paperback", "English", "us ca gb jp", 18.99),
    ("0743273567", "The Great Gatsby", [("F. Scott Fitzgerald", A)], "Scribner", "2004-09-30", 180, "Paperback", "English", "us ca gb fr", 17.00),
    ("0316769487", "The Catcher in the Rye", [("J. D. Salinger", A)], "Little, Brown and Company", "1991-05-01", 224, "Mass Market Paperback", "English", "us ca", 9.99),
    ("0241950430", "The Catcher in the Rye", [("J. D. Salinger", A)], "Penguin", "2010-03-04", 240, "Paperback", "English", "gb de", 9.99),
    ("0060850523", "Brave New World", [("Aldous Huxley", A)], "Harper Perennial Modern Classics", "2006-10-17", 288, "Paperback", "English", "us ca gb", 17.99),
    ("0544003411", "The Lord of the Rings", [("J. R. R. Tolkien", A)], "Houghton Mifflin Harcourt", "2012-06-05", 1216, "Paperback", "English", "us ca", 28.00),
    ("054792822X", "The Hobbit", [("J. R. R. Tolkien", A)], "Houghton Mifflin Harcourt", "2012-09-18", 300, "Paperback", "English", "us ca", 14.99),
    ("0345339681", "The Hobbit", [("J. R. R. Tolkien", A)], "Del Rey", "1986-08-12", 304, "Mass Market Paperback", "English", "us jp", 8.99),
    ("0590353403", "Harry Potter and the Sorcerer's Stone", [("J. K. Rowling", A), ("Mary GrandPré", "Illustrator")], "Scholastic", "1998-09-01", 309, "Hardcover", "English", "us ca", 24.99),
    ("0439064872", "Harry Potter and the Chamber of Secrets", [("J. K. Rowling", A), ("Mary GrandPré", "Illustrator")], "Scholastic", "2000-09-01", 341, "Paperback", "English", "us ca", 10.99),
    ("0439136369", "Harry Potter and the Prisoner of Azkaban", [("J. K. Rowling", A), ("Mary GrandPré", "Illustrator")], "Scholastic", "2001-10-01", 435, "Paperback", "English", "us ca", 12.99),
    ("0747532699", "Harry Potter and the Philosopher's Stone", [("J. K. Rowling", A)], "Bloomsbury", "1997-06-26", 223, "Paperback", "English", "gb de fr jp", 8.99),
    ("0385504209", "The Da Vinci Code", [("Dan Brown", A)], "Doubleday", "2003-03-18", 454, "Hardcover", "English", "us ca", 24.95),
    ("0307387895", "The Road", [("Cormac McCarthy", A)], "Vintage", "2007-03-20", 287, "Paperback", "English", "us ca gb", 16.00),
    ("039480001X", "The Cat in the Hat", [("Dr. Seuss", A)], "Random House Books for Young Readers", "1957-03-12", 61, "Hardcover", "English", "us ca", 9.99),
    ("0394800168", "Green Eggs and Ham", [("Dr. Seuss", A)], "Random House Books for Young Readers", "1960-08-12", 62, "Hardcover", "English", "us ca", 9.99),
    ("0399226907", "The Very Hungry Caterpillar", [("Eric Carle", A)], "Philomel Books", "1994-03-23", 26, "Board book", "English", "us ca gb", 11.99),
    ("0064400557", "Charlotte's Web", [("E. B. White", A), ("Garth Williams", "Illustrator")], "HarperCollins", "2001-10-01", 184, "Paperback", "English", "us ca", 8.99),
    ("0062315005", "The Alchemist", [("Paulo Coelho", A), ("Alan R. Clarke", "Translator")], "HarperOne", "2014-04-15", 208, "Paperback", "English", "us ca gb de", 17.99),
    ("0553380168", "A Brief History of Time", [("Stephen Hawking", A)], "Bantam", "1998-09-01", 212, "Paperback", "English", "us ca gb", 18.00),
    ("0465026567", "G\u00f6del, Escher, Bach: An Eternal Golden Braid", [("Douglas R. Hofstadter", A)], "Basic Books", "1999-02-05", 824, "Paperback", "English", "us ca gb de", 22.99),
    ("0201633612", "Design Patterns: Elements of Reusable Object-Oriented Software", [("Erich Gamma", A), ("Richard Helm", A), ("Ralph Johnson", A), ("John Vlissides", A)], "Addison-Wesley Professional", "1994-10-31", 395, "Hardcover", "English", "us ca gb de jp", 59.99),
    ("0262033844", "Introduction to Algorithms", [("Thomas H. Cormen", A), ("Charles E. Leiserson", A), ("Ronald L. Rivest", A), ("Clifford Stein", A)], "The MIT Press", "2009-07-31", 1312, "Hardcover", "English", "us ca gb", 99.00),
    ("0131103628", "The C Programming Language", [("Brian W. Kernighan", A), ("Dennis M. Ritchie", A)], "Prentice Hall", "1988-03-22", 272, "Paperback", "English", "us ca gb de fr jp", 67.99),
    ("0201835959", "The Mythical Man-Month: Essays on Software Engineering", [("Frederick P. Brooks Jr.", A)], "Addison-Wesley Professional", "1995-08-02", 336, "Paperback", "English", "us gb", 39.99),
    ("020161622X", "The Pragmatic Programmer: From Journeyman to Master", [("Andrew Hunt", A), ("David Thomas", A)], "Addison-Wesley Professional", "1999-10-20", 352, "Paperback", "English", "us ca gb", 49.99),
    ("0132350882", "Clean Code: A Handbook of Agile Software Craftsmanship", [("Robert C. Martin", A)], "Prentice Hall", "2008-08-01", 464, "Paperback", "English", "us ca gb de", 49.99),
    ("0596007124", "Head First Design Patterns", [("Eric Freeman", A), ("Elisabeth Robson", A), ("Bert Bates", A), ("Kathy Sierra", A)], "O'Reilly Media", "2004-10-25", 694, "Paperback", "English", "us gb", 49.95),
    ("0321125215", "Domain-Driven Design: Tackling Complexity in the Heart of Software", [("Eric Evans", A)], "Addison-Wesley Professional", "2003-08-20", 560, "Hardcover", "English", "us gb de", 64.99),
    ("0735619670", "Code Complete", [("Steve McConnell", A)], "Microsoft Press", "2004-06-09", 960, "Paperback", "English", "us ca gb", 49.99),
    ("0596517742", "JavaScript: The Good Parts", [("Douglas Crockford", A)], "O'Reilly Media", "2008-05-01", 176, "Paperback", "English", "us ca gb jp", 29.99),
    ("0134685997", "Effective Java", [("Joshua Bloch", A)], "Addison-Wesley Professional", "2017-12-27", 412, "Paperback", "English", "us ca gb de", 54.99),
    ("0321563840", "The C++ Programming Language", [("Bjarne Stroustrup", A)], "Addison-Wesley Professional", "2013-05-09", 1368, "Paperback", "English", "us gb de", 74.99),
    ("0140449264", "The Count of Monte Cristo", [("Alexandre Dumas", A), ("Robin Buss", "Translator")], "Penguin Classics", "2003-05-27", 1276, "Paperback", "English", "us gb", 20.00),
    ("0140268863", "The Odyssey", [("Homer", A), ("Robert Fagles", "Translator"), ("Bernard Knox", "Introduction")], "Penguin Classics", "1997-11-01", 541, "Paperback", "English", "us ca gb", 17.00),
    ("0140275363", "The Iliad", [("Homer", A), ("Robert Fagles", "Translator"), ("Bernard Knox", "Introduction")], "Penguin Classics", "1998-11-01", 683, "Paperback", "English", "us ca", 17.00),
    ("0486280616", "Adventures of Huckleberry Finn", [("Mark Twain", A)], "Dover Publications", "1994-03-01", 224, "Paperback", "English", "us", 4.00),
    ("0486282112", "Frankenstein", [("Mary Shelley", A)], "Dover Publications", "1994-10-19", 166, "Paperback", "English", "us ca", 4.00),
    ("0141441143", "Jane Eyre", [("Charlotte Bront\u00eb", A), ("Stevie Davies", "Editor")], "Penguin Classics", "2006-02-02", 624, "Paperback", "English", "gb us", 9.00),
    ("0141439556", "Wuthering Heights", [("Emily Bront\u00eb", A), ("Pauline Nestor", "Editor")], "Penguin Classics", "2003-02-25", 416, "Paperback", "English", "gb us ca", 9.00),
    ("0141439602", "A Tale of Two Cities", [("Charles Dickens", A), ("Richard Maxwell", "Editor")], "Penguin Classics", "2003-04-29", 544, "Paperback", "English", "gb us", 9.00),
    ("0141439564", "Great Expectations", [("Charles Dickens", A), ("Charlotte Mitchell", "Editor")], "Penguin Classics", "2002-12-31", 544, "Paperback", "English", "gb us", 9.00),
    ("0142437239", "Don Quixote", [("Miguel de Cervantes", A), ("John Rutherford", "Translator")], "Penguin Classics", "2003-02-25", 1056, "Paperback", "English", "us", 20.00),
    ("0060883286", "One Hundred Years of Solitude", [("Gabriel Garc\u00eda M\u00e1rquez", A), ("Gregory Rabassa", "Translator")], "Harper Perennial Modern Classics", "2006-02-21", 417, "Paperback", "English", "us ca gb", 17.99),
    ("0679720200", "The Stranger", [("Albert Camus", A), ("Matthew Ward", "Translator")], "Vintage", "1989-03-13", 123, "Paperback", "English", "us ca", 15.00),
    ("0345391802", "The Hitchhiker's Guide to the Galaxy", [("Douglas Adams", A)], "Del Rey", "1995-09-27", 224, "Mass Market Paperback", "English", "us ca gb", 7.99),
    ("0441172717", "Dune", [("Frank Herbert", A)], "Ace", "1990-09-01", 544, "Mass Market Paperback", "English", "us ca", 9.99),
    ("0441013597", "Dune", [("Frank Herbert", A)], "Ace", "2005-08-02", 528, "Paperback", "English", "us ca gb de", 18.00),
    ("0553293354", "Foundation", [("Isaac Asimov", A)], "Spectra", "1991-10-01", 296, "Mass Market Paperback", "English", "us ca", 7.99),
    ("0812550706", "Ender's Game", [("Orson Scott Card", A)], "Tor Science Fiction", "1994-07-15", 324, "Mass Market Paperback", "English", "us ca gb", 9.99),
    ("0441569595", "Neuromancer", [("William Gibson", A)], "Ace", "1984-07-01", 271, "Mass Market Paperback", "English", "us ca", 9.99),
    ("0553418025", "The Martian", [("Andy Weir", A)], "Crown", "2014-10-28", 387, "Paperback", "English", "us ca gb", 17.00),
    ("030758836X", "Gone Girl", [("Gillian Flynn", A)], "Crown", "2012-06-05", 432, "Hardcover", "English", "us ca", 25.00),
    ("0439023483", "The Hunger Games", [("Suzanne Collins", A)], "Scholastic Press", "2008-09-14", 374, "Hardcover", "English", "us ca", 17.99),
    ("0316015849", "Twilight", [("Stephenie Meyer", A)], "Little, Brown Books for Young Readers", "2006-09-06", 544, "Paperback", "English", "us ca", 14.99),
    ("0525478817", "The Fault in Our Stars", [("John Green", A)], "Dutton Books", "2012-01-10", 313, "Hardcover", "English", "us ca", 17.99),
    ("0156012197", "The Little Prince", [("Antoine de Saint-Exup\u00e9ry", A), ("Richard Howard", "Translator")], "Harcourt", "2000-06-29", 96, "Paperback", "English", "us ca", 10.99),
    ("0684801221", "The Old Man and the Sea", [("Ernest Hemingway", A)], "Scribner", "1995-05-05", 128, "Paperback", "English", "us ca gb", 15.00),
    ("0671027034", "How to Win Friends and Influence People", [("Dale Carnegie", A)], "Pocket Books", "1998-10-01", 288, "Paperback", "English", "us ca", 17.00),
    ("0743477111", "Romeo and Juliet", [("William Shakespeare", A), ("Barbara A. Mowat", "Editor"), ("Paul Werstine", "Editor")], "Simon & Schuster", "2004-01-01", 336, "Mass Market Paperback", "English", "us", 6.99),
    ("0571191479", "Lord of the Flies", [("William Golding", A)], "Faber & Faber", "1997-03-17", 225, "Paperback", "English", "gb", 8.99),
    ("3257229534", "Der Vorleser", [("Bernhard Schlink", A)], "Diogenes", "1997-01-01", 207, "Taschenbuch", "Deutsch", "de", 13.00),
    ("3257228007", "Das Parfum: Die Geschichte eines M\u00f6rders", [("Patrick S\u00fcskind", A)], "Diogenes", "1994-01-01", 320, "Taschenbuch", "Deutsch", "de", 13.00),
    ("2070360024", "L'\u00c9tranger", [("Albert Camus", A)], "Gallimard", "1971-10-01", 186, "Poche", "Fran\u00e7ais", "fr", 7.50),
    ("2070612759", "Le Petit Prince", [("Antoine de Saint-Exup\u00e9ry", A)], "Gallimard Jeunesse", "2007-03-01", 104, "Poche", "Fran\u00e7ais", "fr de", 8.90),
    ("2070360423", "La Peste", [("Albert Camus", A)], "Gallimard", "1972-03-01", 288, "Poche", "Fran\u00e7ais", "fr", 8.90),
    ("4101010013", "\u543e\u8f29\u306f\u732b\u3067\u3042\u308b", [("\u590f\u76ee\u6f31\u77f3", A)], "\u65b0\u6f6e\u793e", "1961-10-01", 560, "\u6587\u5eab", "\u65e5\u672c\u8a9e", "jp", 7.50),
    ("4101010137", "\u3053\u3053\u308d", [("\u590f\u76ee\u6f31\u77f3", A)], "\u65b0\u6f6e\u793e", "1952-02-01", 384, "\u6587\u5eab", "\u65e5\u672c\u8a9e", "jp", 3.50),
    ("4101006059", "\u4eba\u9593\u5931\u683c", [("\u592a\u5bb0\u6cbb", A)], "\u65b0\u6f6e\u793e", "1952-10-30", 185, "\u6587\u5eab", "\u65e5\u672c\u8a9e", "jp", 3.00),
    ("4062748681", "\u30ce\u30eb\u30a6\u30a7\u30a4\u306e\u68ee \u4e0a", [("\u6751\u4e0a\u6625\u6a39", A)], "\u8b1b\u8ac7\u793e", "2004-09-15", 302, "\u6587\u5eab", "\u65e5\u672c\u8a9e", "jp", 5.50),
    ("4101025010", "\u7f85\u751f\u9580\u30fb\u9f3b", [("\u82a5\u5ddd\u9f8d\u4e4b\u4ecb", A)], "\u65b0\u6f6e\u793e", "1968-07-01", 199, "\u6587\u5eab", "\u65e5\u672c\u8a9e", "jp", 3.50),
    ("4101001014", "\u96ea\u56fd", [("\u5ddd\u7aef\u5eb7\u6210", A)], "\u65b0\u6f6e\u793e", "2006-05-01", 176, "\u6587\u5eab", "\u65e5\u672c\u8a9e", "jp", 3.50),
]

BOOK_REVIEWS = {
    "0679722769": (
        [{"customerId": "A2QLB7SAMPLE1", "rating": 5, "summary": "One day in Dublin", "content": "Worth every one of its 783 pages.", "helpfulVotes": 12, "totalVotes": 15, "date": "2008-06-16"},
         {"customerId": "A3KDG2SAMPLE2", "rating": 3, "summary": "Hard going", "content": "Read it with a guide at your side.", "helpfulVotes": 4, "totalVotes": 9, "date": "2009-02-02"}],
        [{"source": "Product Description", "content": "Joyce's novel follows Leopold Bloom through Dublin on 16 June 1904."}]),
    "0131103628": (
        [{"customerId": "A1PRG9SAMPLE3", "rating": 5, "summary": "Still the reference", "content": "Short, exact, and every example compiles.", "helpfulVotes": 30, "totalVotes": 31, "date": "2007-11-20"}],
        [{"source": "Product Description", "content": "The authors' description of C as it was standardised by ANSI."}]),
}

SIMILAR = {
    "0679722769": ["0140186476", "0374528373", "0060883286"],
    "0141439513": ["0141441143", "0141439556", "0141439564"],
    "0441013597": ["0553293354", "0441569595", "0812550706"],
    "0131103628": ["0201633612", "0321563840", "020161622X"],
}

# Other media: name (also the seed of its stand-in catalogue number), product group, binding, title, creators,
# publisher, date, extra fields, stores, price in US dollars of the home store
OTHER = [
    # Movies
    ("The Matrix DVD", "DVD", "DVD", "The Matrix", [("Keanu Reeves", "Actor"), ("Laurence Fishburne", "Actor"), ("Carrie-Anne Moss", "Actor"), ("Lana Wachowski", "Director"), ("Lilly Wachowski", "Director")], "Warner Home Video", "1999-09-21", {"runningTime": 136, "numberOfDiscs": 1, "format": "Widescreen", "aspectRatio": "2.35:1"}, "us ca gb", 14.95),
    ("The Shawshank Redemption DVD", "DVD", "DVD", "The Shawshank Redemption", [("Tim Robbins", "Actor"), ("Morgan Freeman", "Actor"), ("Frank Darabont", "Director")], "Warner Home Video", None, {"runningTime": 142, "numberOfDiscs": 1}, "us ca gb de", 9.98),
    ("Casablanca DVD", "DVD", "DVD", "Casablanca", [("Humphrey Bogart", "Actor"), ("Ingrid Bergman", "Actor"), ("Michael Curtiz", "Director")], "Warner Home Video", None, {"runningTime": 102, "numberOfDiscs": 1, "format": "Black & White"}, "us gb fr", 14.97),
    ("The Godfather DVD", "DVD", "DVD", "The Godfather", [("Marlon Brando", "Actor"), ("Al Pacino", "Actor"), ("Francis Ford Coppola", "Director")], "Paramount", None, {"runningTime": 175, "numberOfDiscs": 1, "format": "Widescreen"}, "us ca gb", 14.99),
    ("Pulp Fiction DVD", "DVD", "DVD", "Pulp Fiction", [("John Travolta", "Actor"), ("Uma Thurman", "Actor"), ("Samuel L. Jackson", "Actor"), ("Quentin Tarantino", "Director")], "Miramax", None, {"runningTime": 154, "numberOfDiscs": 1}, "us ca", 9.99),
    ("Jurassic Park DVD", "DVD", "DVD", "Jurassic Park", [("Sam Neill", "Actor"), ("Laura Dern", "Actor"), ("Jeff Goldblum", "Actor"), ("Steven Spielberg", "Director")], "Universal Studios", None, {"runningTime": 127, "numberOfDiscs": 1}, "us ca gb", 9.98),
    ("Toy Story DVD", "DVD", "DVD", "Toy Story", [("Tom Hanks", "Actor"), ("Tim Allen", "Actor"), ("John Lasseter", "Director")], "Walt Disney Home Entertainment", None, {"runningTime": 81, "numberOfDiscs": 1}, "us ca", 19.99),
    ("Star Wars Episode IV DVD", "DVD", "DVD", "Star Wars: Episode IV - A New Hope", [("Mark Hamill", "Actor"), ("Harrison Ford", "Actor"), ("Carrie Fisher", "Actor"), ("George Lucas", "Director")], "20th Century Fox", None, {"runningTime": 121, "numberOfDiscs": 1, "format": "Widescreen"}, "us gb", 19.98),
    ("Trainspotting DVD", "DVD", "DVD", "Trainspotting", [("Ewan McGregor", "Actor"), ("Robert Carlyle", "Actor"), ("Danny Boyle", "Director")], "Universal Pictures UK", None, {"runningTime": 94, "numberOfDiscs": 1}, "gb", 5.99),
    ("Four Weddings and a Funeral DVD", "DVD", "DVD", "Four Weddings and a Funeral", [("Hugh Grant", "Actor"), ("Andie MacDowell", "Actor"), ("Mike Newell", "Director")], "MGM", None, {"runningTime": 117, "numberOfDiscs": 1}, "gb", 6.99),
    ("Das Boot DVD", "DVD", "DVD", "Das Boot", [("J\u00fcrgen Prochnow", "Actor"), ("Herbert Gr\u00f6nemeyer", "Actor"), ("Wolfgang Petersen", "Director")], "EuroVideo", None, {"runningTime": 149, "numberOfDiscs": 1}, "de", 9.99),
    ("Lola rennt DVD", "DVD", "DVD", "Lola rennt", [("Franka Potente", "Actor"), ("Moritz Bleibtreu", "Actor"), ("Tom Tykwer", "Director")], "Warner Home Video", None, {"runningTime": 81, "numberOfDiscs": 1}, "de", 7.99),
    ("Good Bye Lenin DVD", "DVD", "DVD", "Good Bye, Lenin!", [("Daniel Br\u00fchl", "Actor"), ("Katrin Sa\u00df", "Actor"), ("Wolfgang Becker", "Director")], "Warner Home Video", None, {"runningTime": 121, "numberOfDiscs": 1}, "de", 7.99),
    ("Amelie DVD", "DVD", "DVD", "Le Fabuleux Destin d'Am\u00e9lie Poulain", [("Audrey Tautou", "Actor"), ("Mathieu Kassovitz", "Actor"), ("Jean-Pierre Jeunet", "Director")], "UGC Vid\u00e9o", None, {"runningTime": 122, "numberOfDiscs": 1}, "fr", 9.99),
    ("Intouchables DVD", "DVD", "DVD", "Intouchables", [("Fran\u00e7ois Cluzet", "Actor"), ("Omar Sy", "Actor"), ("Olivier Nakache", "Director"), ("\u00c9ric Toledano", "Director")], "Gaumont", None, {"runningTime": 112, "numberOfDiscs": 1}, "fr", 9.99),
    ("Spirited Away DVD", "DVD", "DVD", "\u5343\u3068\u5343\u5c0b\u306e\u795e\u96a0\u3057", [("\u5bae\u5d0e\u99ff", "Director")], "\u30a6\u30a9\u30eb\u30c8\u30fb\u30c7\u30a3\u30ba\u30cb\u30fc\u30fb\u30b8\u30e3\u30d1\u30f3", None, {"runningTime": 125, "numberOfDiscs": 1}, "jp", 36.00),
    ("Seven Samurai DVD", "DVD", "DVD", "\u4e03\u4eba\u306e\u4f8d", [("\u4e09\u8239\u654f\u90ce", "Actor"), ("\u5fd7\u6751\u55ac", "Actor"), ("\u9ed2\u6fa4\u660e", "Director")], "\u6771\u5b9d", None, {"runningTime": 207, "numberOfDiscs": 2, "format": "Black & White"}, "jp", 20.00),
    # Music
    ("Abbey Road CD", "Music", "Audio CD", "Abbey Road", [("The Beatles", "Artist")], "Apple Records", "1969-09-26", {"numberOfDiscs": 1, "runningTime": 47, "tracks": ["Come Together", "Something", "Maxwell's Silver Hammer", "Oh! Darling", "Octopus's Garden", "I Want You (She's So Heavy)", "Here Comes the Sun", "Because", "You Never Give Me Your Money", "Sun King", "Mean Mr. Mustard", "Polythene Pam", "She Came In Through the Bathroom Window", "Golden Slumbers", "Carry That Weight", "The End", "Her Majesty"]}, "us ca gb de fr jp", 13.98),
    ("Kind of Blue CD", "Music", "Audio CD", "Kind of Blue", [("Miles Davis", "Artist")], "Columbia", "1959-08-17", {"numberOfDiscs": 1, "runningTime": 46, "tracks": ["So What", "Freddie Freeloader", "Blue in Green", "All Blues", "Flamenco Sketches"]}, "us ca gb fr jp", 11.98),
    ("Dark Side of the Moon CD", "Music", "Audio CD", "The Dark Side of the Moon", [("Pink Floyd", "Artist")], "Harvest", "1973-03-01", {"numberOfDiscs": 1, "runningTime": 43, "tracks": ["Speak to Me", "Breathe", "On the Run", "Time", "The Great Gig in the Sky", "Money", "Us and Them", "Any Colour You Like", "Brain Damage", "Eclipse"]}, "us gb de", 12.98),
    ("Thriller CD", "Music", "Audio CD", "Thriller", [("Michael Jackson", "Artist"), ("Quincy Jones", "Producer")], "Epic", "1982-11-30", {"numberOfDiscs": 1, "runningTime": 42, "tracks": ["Wanna Be Startin' Somethin'", "Baby Be Mine", "The Girl Is Mine", "Thriller", "Beat It", "Billie Jean", "Human Nature", "P.Y.T. (Pretty Young Thing)", "The Lady in My Life"]}, "us ca gb jp", 9.99),
    ("OK Computer CD", "Music", "Audio CD", "OK Computer", [("Radiohead", "Artist")], "Parlophone", "1997-05-21", {"numberOfDiscs": 1, "runningTime": 53}, "gb us", 9.99),
    ("Nevermind CD", "Music", "Audio CD", "Nevermind", [("Nirvana", "Artist"), ("Butch Vig", "Producer")], "DGC", "1991-09-24", {"numberOfDiscs": 1, "runningTime": 49}, "us ca", 9.99),
    ("Rumours CD", "Music", "Audio CD", "Rumours", [("Fleetwood Mac", "Artist")], "Warner Bros.", "1977-02-04", {"numberOfDiscs": 1, "runningTime": 39}, "us gb", 9.99),
    ("Back in Black CD", "Music", "Audio CD", "Back in Black", [("AC/DC", "Artist")], "Atlantic", "1980-07-25", {"numberOfDiscs": 1, "runningTime": 42}, "us de", 9.99),
    ("Mutter CD", "Music", "Audio CD", "Mutter", [("Rammstein", "Artist")], "Motor Music", "2001-04-02", {"numberOfDiscs": 1, "runningTime": 51}, "de", 14.99),
    ("Mensch CD", "Music", "Audio CD", "Mensch", [("Herbert Gr\u00f6nemeyer", "Artist")], "Gr\u00f6nland Records", "2002-08-30", {"numberOfDiscs": 1}, "de", 12.99),
    ("Random Access Memories CD", "Music", "Audio CD", "Random Access Memories", [("Daft Punk", "Artist")], "Columbia", "2013-05-17", {"numberOfDiscs": 1, "runningTime": 74}, "fr us gb", 12.99),
    ("First Love CD", "Music", "Audio CD", "First Love", [("\u5b87\u591a\u7530\u30d2\u30ab\u30eb", "Artist")], "\u6771\u829dEMI", "1999-03-10", {"numberOfDiscs": 1}, "jp", 24.00),
    ("Goldberg Variations 1955 CD", "Music", "Audio CD", "Bach: The Goldberg Variations (1955)", [("Glenn Gould", "Performer"), ("Johann Sebastian Bach", "Composer")], "Sony Classical", "1956-01-01", {"numberOfDiscs": 1, "runningTime": 38}, "us de fr", 9.99),
    # Video games
    ("Super Mario Odyssey Switch", "Video Games", "Video Game", "Super Mario Odyssey", [("Nintendo", "Developer")], "Nintendo", "2017-10-27", {"platform": "Nintendo Switch"}, "us ca gb de fr jp", 59.99),
    ("Zelda Breath of the Wild Switch", "Video Games", "Video Game", "The Legend of Zelda: Breath of the Wild", [("Nintendo", "Developer")], "Nintendo", "2017-03-03", {"platform": "Nintendo Switch"}, "us ca gb de fr jp", 59.99),
    ("Mario Kart 8 Deluxe Switch", "Video Games", "Video Game", "Mario Kart 8 Deluxe", [("Nintendo", "Developer")], "Nintendo", "2017-04-28", {"platform": "Nintendo Switch"}, "us gb de", 59.99),
    ("Animal Crossing New Horizons Switch", "Video Games", "Video Game", "Animal Crossing: New Horizons", [("Nintendo", "Developer")], "Nintendo", "2020-03-20", {"platform": "Nintendo Switch"}, "us jp fr", 59.99),
    ("Halo 3 Xbox 360", "Video Games", "Video Game", "Halo 3", [("Bungie", "Developer")], "Microsoft", "2007-09-25", {"platform": "Xbox 360"}, "us ca gb", 59.99),
    ("Grand Theft Auto V PS4", "Video Games", "Video Game", "Grand Theft Auto V", [("Rockstar North", "Developer")], "Rockstar Games", "2014-11-18", {"platform": "PlayStation 4"}, "us gb de", 59.99),
    ("The Last of Us PS3", "Video Games", "Video Game", "The Last of Us", [("Naughty Dog", "Developer")], "Sony Computer Entertainment", "2013-06-14", {"platform": "PlayStation 3"}, "us gb", 59.99),
    ("Pokemon Red Game Boy", "Video Games", "Video Game", "Pok\u00e9mon Red Version", [("Game Freak", "Developer")], "Nintendo", "1998-09-28", {"platform": "Game Boy"}, "us", 29.99),
    # Software
    ("Office Home and Student 2019", "Software", "CD-ROM", "Microsoft Office Home and Student 2019", [("Microsoft", "Manufacturer")], "Microsoft", "2018-09-24", {"platform": "Windows 10, macOS", "features": ["Word, Excel and PowerPoint", "One PC or Mac"]}, "us ca gb de", 149.99),
    ("Windows 10 Home", "Software", "USB Flash Drive", "Microsoft Windows 10 Home", [("Microsoft", "Manufacturer")], "Microsoft", "2015-07-29", {"platform": "Windows 10"}, "us gb de fr jp", 139.99),
    ("Photoshop Elements 2023", "Software", "DVD-ROM", "Adobe Photoshop Elements 2023", [("Adobe", "Manufacturer")], "Adobe", "2022-10-13", {"platform": "Windows, macOS"}, "us ca gb de fr", 99.99),
    ("TurboTax Deluxe 2022", "Software", "CD-ROM", "TurboTax Deluxe 2022", [("Intuit", "Manufacturer")], "Intuit", "2022-11-01", {"platform": "Windows, macOS"}, "us", 69.99),
    ("Final Draft 12", "Software", "Software Download", "Final Draft 12", [("Final Draft", "Manufacturer")], "Final Draft", "2021-06-30", {"platform": "Windows, macOS"}, "us gb", 249.99),
    # Toys
    ("LEGO 75192 Millennium Falcon", "Toy", "Toy", "LEGO Star Wars Ultimate Collector Series Millennium Falcon 75192", [("LEGO", "Manufacturer")], "LEGO", "2017-10-01", {"features": ["7,541 pieces", "Set number 75192"]}, "us ca gb de fr jp", 799.99),
    ("LEGO 10294 Titanic", "Toy", "Toy", "LEGO Titanic 10294", [("LEGO", "Manufacturer")], "LEGO", "2021-11-08", {"features": ["9,090 pieces", "Set number 10294"]}, "us gb de", 679.99),
    ("Rubik's Cube 3x3", "Toy", "Toy", "Rubik's Cube 3x3", [("Rubik's", "Brand")], "Spin Master", None, {}, "us ca gb de fr", 9.99),
    ("Monopoly Classic", "Toy", "Toy", "Monopoly Classic Board Game", [("Hasbro Gaming", "Brand")], "Hasbro", None, {"features": ["2 to 8 players", "Ages 8 and up"], "minimumPlayers": 2, "maximumPlayers": 8}, "us ca gb", 19.99),
    ("Catan Board Game", "Toy", "Toy", "Catan", [("Klaus Teuber", "Designer")], "Catan Studio", "1995-01-01", {"features": ["3 to 4 players", "Ages 10 and up"], "minimumPlayers": 3, "maximumPlayers": 4}, "us ca de", 49.00),
    ("Carcassonne Board Game", "Toy", "Toy", "Carcassonne", [("Klaus-J\u00fcrgen Wrede", "Designer")], "Hans im Gl\u00fcck", "2000-01-01", {"features": ["2 to 5 players"], "minimumPlayers": 2, "maximumPlayers": 5}, "de fr", 34.99),
    ("Tamagotchi Original", "Toy", "Toy", "Tamagotchi Original", [("Bandai", "Manufacturer")], "Bandai", None, {}, "jp us", 19.99),
    ("Scrabble Classic", "Toy", "Toy", "Scrabble Classic", [("Mattel", "Manufacturer")], "Mattel", None, {"features": ["2 to 4 players"], "minimumPlayers": 2, "maximumPlayers": 4}, "gb fr", 24.99),
    # Gadgets
    ("Kindle Paperwhite 2018", "Amazon Devices", "Electronics", "Kindle Paperwhite (10th generation)", [("Kindle", "Brand")], "Kindle", "2018-11-07", {"features": ["6-inch 300 ppi display", "Waterproof (IPX8)", "8 GB"]}, "us gb de jp", 129.99),
    ("Raspberry Pi 4 Model B 4GB", "PC Hardware", "Electronics", "Raspberry Pi 4 Model B (4 GB)", [("Raspberry Pi", "Brand")], "Raspberry Pi Foundation", "2019-06-24", {"features": ["Broadcom BCM2711 quad-core 1.5 GHz", "4 GB LPDDR4", "Two micro-HDMI ports"]}, "us gb de fr", 55.00),
    ("Sony WH-1000XM4", "CE", "Electronics", "Sony WH-1000XM4 Wireless Noise Canceling Headphones", [("Sony", "Brand")], "Sony", "2020-08-06", {"features": ["Up to 30 hours of battery", "Bluetooth"]}, "us ca gb de fr jp", 349.99),
    ("Logitech MX Master 3", "PC Hardware", "Electronics", "Logitech MX Master 3 Wireless Mouse", [("Logitech", "Brand")], "Logitech", "2019-09-04", {"features": ["Bluetooth or USB receiver", "USB-C charging"]}, "us ca gb de fr", 99.99),
    ("Bose QuietComfort 35 II", "CE", "Electronics", "Bose QuietComfort 35 II Wireless Headphones", [("Bose", "Brand")], "Bose", "2017-09-01", {}, "us gb de", 349.00),
    ("TI-84 Plus", "Office Products", "Office Product", "Texas Instruments TI-84 Plus Graphing Calculator", [("Texas Instruments", "Brand")], "Texas Instruments", "2004-01-01", {}, "us ca", 117.99),
    ("Canon EOS Rebel T7", "Photography", "Electronics", "Canon EOS Rebel T7 DSLR Camera with 18-55mm Lens", [("Canon", "Brand")], "Canon", "2018-02-26", {"features": ["24.1 megapixel CMOS sensor", "Wi-Fi and NFC"]}, "us ca", 479.99),
    ("Nintendo Switch Console", "Video Games", "Video Game", "Nintendo Switch with Neon Blue and Neon Red Joy-Con", [("Nintendo", "Manufacturer")], "Nintendo", "2017-03-03", {"platform": "Nintendo Switch"}, "us jp", 299.99),
    # Tools
    ("DeWalt DCD771C2", "Home Improvement", "Tools & Home Improvement", "DEWALT 20V MAX Cordless Drill/Driver Kit DCD771C2", [("DEWALT", "Brand")], "DEWALT", None, {"features": ["Two 1.3 Ah batteries", "1/2-inch chuck"]}, "us ca", 99.00),
    ("Stanley 33-425 PowerLock", "Home Improvement", "Tools & Home Improvement", "Stanley 33-425 PowerLock 25-Foot Tape Measure", [("Stanley", "Brand")], "Stanley", None, {}, "us ca", 14.97),
    ("Makita XFD131", "Home Improvement", "Tools & Home Improvement", "Makita XFD131 18V LXT Brushless Cordless Driver-Drill Kit", [("Makita", "Brand")], "Makita", None, {}, "us", 199.00),
    ("Bosch PSB 1800 LI-2", "Home Improvement", "Werkzeug", "Bosch Akku-Schlagbohrschrauber PSB 1800 LI-2", [("Bosch", "Brand")], "Bosch", None, {}, "de fr", 99.99),
    ("Knipex Cobra 87 01 250", "Tools", "Werkzeug", "Knipex Cobra Wasserpumpenzange 87 01 250", [("Knipex", "Brand")], "Knipex", None, {"features": ["250 mm", "Push-button adjustment"]}, "de gb us", 29.99),
    ("Leatherman Wave Plus", "Tools", "Tools & Home Improvement", "Leatherman Wave+ Multitool", [("Leatherman", "Brand")], "Leatherman", None, {"features": ["18 tools"]}, "us ca gb de", 99.95),
    ("WD-40 Multi-Use Product", "Automotive", "Automotive", "WD-40 Multi-Use Product, 11 oz", [("WD-40", "Brand")], "WD-40 Company", None, {}, "us gb", 6.98),
    ("Victorinox Huntsman", "Outdoor Living", "Tools & Home Improvement", "Victorinox Swiss Army Huntsman Pocket Knife", [("Victorinox", "Brand")], "Victorinox", None, {"features": ["15 functions"]}, "us de fr jp", 54.00),
    # Apparel
    ("Levi's 501 Original Fit", "Apparel", "Apparel", "Levi's Men's 501 Original Fit Jeans", [("Levi's", "Brand")], "Levi Strauss & Co.", None, {}, "us ca gb de fr jp", 69.50),
    ("Converse Chuck Taylor All Star Hi", "Shoes", "Shoes", "Converse Chuck Taylor All Star High Top Sneaker", [("Converse", "Brand")], "Converse", None, {}, "us ca gb de fr", 60.00),
    ("Adidas Stan Smith", "Shoes", "Shoes", "adidas Originals Stan Smith Sneaker", [("adidas", "Brand")], "adidas", None, {}, "us gb de fr", 100.00),
    ("Birkenstock Arizona", "Shoes", "Shoes", "Birkenstock Arizona Sandal", [("Birkenstock", "Brand")], "Birkenstock", None, {}, "de us", 110.00),
    ("Casio F-91W", "Watch", "Watch", "Casio F-91W Digital Watch", [("Casio", "Brand")], "Casio", None, {"features": ["Water resistant", "Alarm and stopwatch"]}, "us gb jp", 18.95),
    ("Timex Weekender 38mm", "Watch", "Watch", "Timex Weekender 38mm Watch", [("Timex", "Brand")], "Timex", None, {}, "us ca", 40.00),
    ("Dr. Martens 1460", "Shoes", "Shoes", "Dr. Martens 1460 Smooth Leather Boots", [("Dr. Martens", "Brand")], "Dr. Martens", None, {}, "gb us de fr", 170.00),
]

# Stores whose language is not English show these editions' own title.
COVER_COLOURS = [(30, 60, 120), (120, 30, 40), (30, 100, 60), (90, 70, 20), (60, 40, 100), (20, 90, 110)]


# Books that are numbered volumes of a series: ISBN-10 to series and number.
SERIES = {
    "0590353403": ("Harry Potter", 1),
    "0747532699": ("Harry Potter", 1),
    "0439064872": ("Harry Potter", 2),
    "0439136369": ("Harry Potter", 3),
    "0439023483": ("The Hunger Games", 1),
}


def draw_cover(path, title, creator, colour):
    image = Image.new("RGB", (300, 450), colour)
    draw = ImageDraw.Draw(image)
    draw.rectangle([14, 14, 285, 435], outline=(240, 225, 170), width=5)
    words, lines, line = title.split(), [], ""
    for word in words:
        if len(line) + len(word) + 1 > 22:
            lines.append(line)
            line = word
        else:
            line = (line + " " + word).strip()
    lines.append(line)
    y = 150
    for text in lines[:6]:
        draw.text((34, y), text, fill=(255, 255, 255))
        y += 18
    if all(ord(c) < 256 for c in creator):
        draw.text((34, 380), creator, fill=(240, 225, 170))
    image.save(path)


def main():
    products = []
    images_dir = os.path.join(HERE, "images")
    os.makedirs(images_dir, exist_ok=True)
    covered = 0
    for index, (isbn, title, creators, publisher, date, pages, binding, language, stores, usd) in enumerate(BOOKS):
        image_file = None
        if index % 3 == 0 and isbn.isascii():
            image_file = "images/%s.png" % isbn
            if all(ord(c) < 128 for c in title):
                draw_cover(os.path.join(HERE, image_file), title, creators[0][0], COVER_COLOURS[covered % len(COVER_COLOURS)])
                covered += 1
            else:
                image_file = None
        for store in stores.split():
            product = {
                "country": store, "asin": isbn, "isbn": isbn, "ean": isbn13(isbn),
                "productGroup": "Book", "binding": binding, "title": title,
                "creators": [{"name": n, "role": r} for n, r in creators],
                "publisher": publisher, "publicationDate": date, "pages": pages,
                "languages": [language], "listPrice": price_text(store, usd),
            }
            reviews = BOOK_REVIEWS.get(isbn)
            if reviews:
                product["reviews"], product["editorialReviews"] = reviews
            if isbn in SIMILAR:
                product["similar"] = SIMILAR[isbn]
            if isbn in SERIES:
                product["series"], product["numberInSeries"] = SERIES[isbn]
            if image_file:
                product["imageFile"] = image_file
            products.append(product)
    for index, (name, group, binding, title, creators, publisher, date, extra, stores, usd) in enumerate(OTHER):
        asin = stand_in_asin(name)
        image_file = None
        if index % 4 == 0 and all(ord(c) < 128 for c in title):
            image_file = "images/%s.png" % asin
            draw_cover(os.path.join(HERE, image_file), title, creators[0][0], COVER_COLOURS[covered % len(COVER_COLOURS)])
            covered += 1
        for store in stores.split():
            product = {"country": store, "asin": asin, "productGroup": group, "binding": binding, "title": title,
                       "creators": [{"name": n, "role": r} for n, r in creators], "publisher": publisher,
                       "listPrice": price_text(store, usd)}
            if date:
                product["releaseDate"] = date
            product.update(extra)
            if image_file:
                product["imageFile"] = image_file
            products.append(product)
    with open(os.path.join(HERE, "sample-products.jsonl"), "w", encoding="utf-8") as out:
        for product in products:
            out.write(json.dumps(product, ensure_ascii=False, sort_keys=True) + "\n")
    print("%d products, %d covers" % (len(products), covered))


if __name__ == "__main__":
    main()
