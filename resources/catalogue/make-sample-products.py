#!/usr/bin/python3
"""Writes sample-products.jsonl and the covers in images/ from the tables
below. Run it with Debian's python3 (it needs Pillow):

    /usr/bin/python3 resources/catalogue/make-sample-products.py

The facts are titles, creators with their roles, publishers, dates,
formats, page counts, running times and series numbers of real products,
with list prices of the kind their stores ask.
Books carry their ISBN-10 (also their catalogue number) and the EAN-13
made from it; the CDs carry the UPC printed on them and a catalogue number
of the service's own form ("B0" and eight capitals or digits, from the
UPC). Every number is checked by its check digit. Prices outside a
product's home store are its home price converted at round rates.
Only books get drawn covers.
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


def catalogue_number(source, number):
    """The service's catalogue number of a product without an ISBN: "B0" and
    eight capitals or digits from the source and the product's number."""
    alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    digest = hashlib.sha256((source + ":" + number).encode("utf-8")).digest()
    return "B0" + "".join(alphabet[b % 36] for b in digest[:8])


def upc_is_valid(upc):
    digits = [int(d) for d in upc]
    total = sum(d * (3 if i % 2 == 0 else 1) for i, d in enumerate(digits[:11]))
    return len(upc) == 12 and (10 - total % 10) % 10 == digits[11]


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

# Music on CD whose barcodes are printed on the discs' cases (each checked by
# its check digit): UPC-A, product group, binding, title, creators,
# publisher, release date, extra fields, stores, price in US dollars.
# Films, games, toys, gadgets, tools and clothes are found through the open
# catalogues instead (see the service's README): no made-up numbers here.
OTHER = [
    ("720642442524", "Music", "Audio CD", "Nevermind", [("Nirvana", "Artist"), ("Butch Vig", "Producer")], "DGC", "1991-09-24", {"numberOfDiscs": 1, "runningTime": 49}, "us ca", 9.99),
    ("074643811224", "Music", "Audio CD", "Thriller", [("Michael Jackson", "Artist"), ("Quincy Jones", "Producer")], "Epic", "1982-11-30", {"numberOfDiscs": 1, "runningTime": 42, "tracks": ["Wanna Be Startin' Somethin'", "Baby Be Mine", "The Girl Is Mine", "Thriller", "Beat It", "Billie Jean", "Human Nature", "P.Y.T. (Pretty Young Thing)", "The Lady in My Life"]}, "us ca", 9.99),
    ("077774644624", "Music", "Audio CD", "Abbey Road", [("The Beatles", "Artist")], "Apple Records", "1969-09-26", {"numberOfDiscs": 1, "runningTime": 47, "tracks": ["Come Together", "Something", "Maxwell's Silver Hammer", "Oh! Darling", "Octopus's Garden", "I Want You (She's So Heavy)", "Here Comes the Sun", "Because", "You Never Give Me Your Money", "Sun King", "Mean Mr. Mustard", "Polythene Pam", "She Came In Through the Bathroom Window", "Golden Slumbers", "Carry That Weight", "The End", "Her Majesty"]}, "us ca gb", 13.98),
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
    for upc, group, binding, title, creators, publisher, date, extra, stores, usd in OTHER:
        assert upc_is_valid(upc), upc
        asin = catalogue_number("sample", upc)
        for store in stores.split():
            product = {"country": store, "asin": asin, "upc": upc, "productGroup": group, "binding": binding,
                       "title": title, "creators": [{"name": n, "role": r} for n, r in creators],
                       "publisher": publisher, "listPrice": price_text(store, usd)}
            if date:
                product["releaseDate"] = date
            product.update(extra)
            products.append(product)
    with open(os.path.join(HERE, "sample-products.jsonl"), "w", encoding="utf-8") as out:
        for product in products:
            out.write(json.dumps(product, ensure_ascii=False, sort_keys=True) + "\n")
    print("%d products, %d covers" % (len(products), covered))


if __name__ == "__main__":
    main()
